// The sanitizers read these hooks in sanitizer builds.
//
// LeakSanitizer: the media road's test picture draws through fontconfig,
// whose process-wide font cache is kept on purpose.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// ThreadSanitizer: fontconfig and pango keep caches of their own that TSan
// cannot see the locking of; and a test's io_context is destroyed right
// after the transport's worker thread posted its last completion into it
// (the worker is still returning from the condition-variable signal), which
// only happens when a test tears its executor down.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\n"
         "race:libpangoft2-1.0.so\n"
         "race:libglib-2.0.so\n"
         "race:boost::asio::detail::posix_event::~posix_event\n";
}
