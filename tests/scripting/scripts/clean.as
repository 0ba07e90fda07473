void main()
{
    logger::info("clean");
}
