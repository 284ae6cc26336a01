// A decoder library for the tests that lacks one of the seven entry points (h263dSetRenderer).
#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int h263dClose(void*)
{
    return 0;
}
EXPORT int h263dDecodeFrame(void*, const unsigned char*, unsigned, unsigned char*, unsigned*)
{
    return -1;
}
EXPORT int h263dFree()
{
    return 0;
}
EXPORT int h263dGetLatestFrame(void*, unsigned char**, unsigned char**, unsigned char**, unsigned*,
                               unsigned*, unsigned*)
{
    return -1;
}
EXPORT int h263dLoadAndLinkRenderer(const char*)
{
    return 0;
}
EXPORT void* h263dOpen(void*)
{
    return nullptr;
}
