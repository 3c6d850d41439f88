// A shared library without Qt plug-in metadata.
extern "C" int plainLibraryAnswer()
{
    return 42;
}
