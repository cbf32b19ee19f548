// The library's entry routine: nothing to set up or tear down, for any reason.
#if defined(_WIN32)
extern "C" int __stdcall DllMain(void*, unsigned long, void*) {
    return 1;
}
#endif
