#include "LiveClient.h"

LiveClient* gpLiveClient = nullptr;
