void main()
{
    int turns = 0;
    while (true)
        turns++;
}
