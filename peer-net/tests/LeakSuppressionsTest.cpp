// LeakSanitizer reads this hook in sanitizer builds: the media road's test
// picture draws through fontconfig, whose process-wide font cache is kept on
// purpose.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
