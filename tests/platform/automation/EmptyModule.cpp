// A loadable module that exports none of the class-activation entry points.
extern "C" __attribute__((visibility("default"))) int ruvoEmptyModuleMarker()
{
    return 1;
}
