#include "LiveClient.h"

LiveClient* gpLiveClient = nullptr;

void DestroyLiveClient() {
    gpLiveClient = nullptr;
}
