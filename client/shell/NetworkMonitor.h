// The thread that watches connectivity once a second and tells the main window when it goes
// and comes back.
#pragma once

void StartNetworkMonitor();
// Waits for the thread to end (it stops within one polling period of the quitting flag).
void StopNetworkMonitor();
