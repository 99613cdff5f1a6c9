// The live room: login, room, user type and engine choice.
#pragma once

class LiveClient;

// The one live room object, created by the main window; null before that and after teardown.
extern LiveClient* gpLiveClient;

// Destroys the live room object and clears gpLiveClient.
void DestroyLiveClient();
