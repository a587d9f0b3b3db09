#pragma once

// Host classes keep default visibility even when a plug-in is compiled with
// -fvisibility=hidden, so that type information (catching host errors,
// casting views) matches across library boundaries.
#define DRAVEL_API __attribute__((visibility("default")))
#define SORVEX_API __attribute__((visibility("default")))
