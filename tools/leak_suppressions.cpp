// Linked into sanitizer builds only. The D-Bus library keeps one buffer for
// the life of the process by design; anything else that is still allocated
// at exit is a leak of ours and fails the run.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}
