// Live-media settings that have no home in the configuration files: values of
// HKEY_LOCAL_MACHINE\Software\QV\Media in the registry store, written with their defaults when
// absent, so that an operator finds them there.
#pragma once

constexpr const char* kMediaSettingsKey = "Software\\QV\\Media";

// "MaxVideoDelay": milliseconds a live video frame may wait for its decoder; beyond that the
// renderer drops frames up to the next key frame, so a picture never lags by seconds.
constexpr const char* kMaxVideoDelayValue = "MaxVideoDelay";
constexpr int kDefaultMaxVideoDelayMs = 500;
constexpr int kMinMaxVideoDelayMs = 100;
constexpr int kMaxMaxVideoDelayMs = 10000;

// Reads the value from the store; a missing value is written with the default, a value that is
// not a number gives the default, a number outside 100..10000 is brought inside.
int ReadMaxVideoDelaySetting();
// The value as read by the first call in this process (the renderers of live streams use it).
int MaxVideoDelayMs();
