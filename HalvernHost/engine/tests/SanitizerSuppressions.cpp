// The sanitizers read these hooks in sanitizer builds.
//
// LeakSanitizer: fontconfig keeps its process-wide font cache on purpose;
// libx265 3.5's x265_encoder_close() leaves a copy of the encoder's
// parameters and frame-filter buffers behind, with or without our code.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libx265.so\n"
         "leak:libfontconfig.so\n";
}

// ThreadSanitizer: fontconfig, pango and glib keep caches whose locking TSan
// cannot see (the test picture draws through them), and libx265's worker
// pool synchronises with primitives of its own.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\n"
         "race:libpangoft2-1.0.so\n"
         "race:libglib-2.0.so\n"
         "race:libx265.so\n";
}
