void main()
{
    int before = 1;
    exec("sleep 60");
}
