// Endpoints' worker threads may still be draining closed connections when
// this test program exits; OpenSSL's per-thread random generators of those
// live threads sit in thread-specific data the leak checker does not scan.
// Those two allocation sites are not leaks; everything else is checked.
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:RAND_get0_public\nleak:RAND_get0_private\n";
}
