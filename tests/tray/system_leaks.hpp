#pragma once
// Include once per test program that starts GTK: the leak checker then passes over what fontconfig and the
// accessibility bridge keep for the life of the process. Those libraries lack frame pointers, so their
// allocations are only recognised with the slow unwinder.

extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libatk-bridge-2.0.so\n";
}
