void main()
{
    int answer = 42
    logger::info("never built");
}
