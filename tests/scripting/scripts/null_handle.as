void main()
{
    image::Image@ picture;
    logger::info("width " + picture.width());
}
