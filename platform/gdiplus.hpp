#pragma once
// GDI+'s wrapper classes. They need the COM declarations that
// WIN32_LEAN_AND_MEAN keeps out of <windows.h>.

#include <windows.h>

#include <objidl.h>

#include <gdiplus.h>
