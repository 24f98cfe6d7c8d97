// Linked into sanitizer builds only. The D-Bus library keeps one buffer for
// the life of the process by design, and OpenSSL, under Qt's TLS backend,
// keeps a thread's error queue and the state the backend frees only when
// its plugin is unloaded, which never happens before exit; anything else
// that is still allocated at exit is a leak of ours and fails the run.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n"
           "leak:libcrypto.so\n";
}
