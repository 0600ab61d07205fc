// kmd:// streams: the media frames of the device protocol.
#pragma once

#include "components/streamfetch/PullStream.h"

#include <memory>
#include <string>

std::shared_ptr<CPullStream> CreateKmdPullStream(int lStreamId, const std::string& url, const std::string& logUrl,
                                                 const std::string& user, const std::string& password, int nNoDataMs,
                                                 int nReconnectMs, IPullEventPoster* pPoster);
