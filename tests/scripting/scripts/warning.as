void main()
{
    int unused;
    uint8 small = 1000;
    logger::info("ran " + small);
}
