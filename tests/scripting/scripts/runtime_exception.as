// A bound function's error, uncaught, two calls deep.
double readNumber(nlohmann::json &in document)
{
    return document["not there"];
}

void main()
{
    nlohmann::json document;
    logger::info("got " + readNumber(document));
}
