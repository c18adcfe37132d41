// LeakSanitizer reads this hook in sanitizer builds. Two libraries keep
// memory on purpose or by a fault of their own, outside our reach:
// fontconfig's process-wide font cache, and libx265 3.5, whose
// x265_encoder_close() leaves a copy of the encoder's parameters (and frame
// filter buffers) behind, with or without our code around it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libx265.so\n"
         "leak:libfontconfig.so\n";
}
