// The demo's supplementary image: code the hot-update code image resolves against when it is
// loaded. The launcher loads it first and globally, from the metadata bundle of DefaultPackage.
extern "C" const char* DemoCoreLibName() {
    return "demo core library 1";
}
