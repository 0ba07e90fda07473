void main()
{
    exec({"sleep", "60"});
    int after = 1;
}
