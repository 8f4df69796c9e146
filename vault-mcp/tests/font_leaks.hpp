#pragma once
// PDF exports load fonts through Pango and fontconfig, which keep match results they never
// free; they are not ours to fix. Included by one source file per test program that makes PDFs.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libpangoft2-1.0.so\n"; }
