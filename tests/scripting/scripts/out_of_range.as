void main()
{
    image::Image@ picture = image::Image(8, 4, 3, 1);
    uint total = 0;
    for (uint y = 0; y <= picture.height(); y++)
        total += picture.get(0, 0, y);
}
