// The device codes of the device checks: the parameter of the DetectDeviceType command, the
// device type names of the SaveChiocedDevice command and the names in the logs. For 1..3 the
// name is also the configuration key of the chosen device ([ExecuteInfo] of the program
// configuration).
#pragma once

#include <string>

namespace live {

enum E_DeviceCode : int {
    E_DeviceUnknown = -1,
    E_DeviceBegin = 0,
    E_DeviceSpeaker = 1,
    E_DeviceMic = 2,
    E_DeviceCamera = 3,
    E_DeviceTouchpad = 4,
    E_DeviceNetwork = 5,
    E_DeviceEnd = 6,
};

// "Begin", "Speaker", "Mic", "Camera", "Touchpad", "Network", "End"; "Unknown" for any other
// code.
const char* DeviceCodeName(int code);

// The code a device type name stands for (exact, case-sensitive); E_DeviceUnknown (-1) for any
// other name.
int DeviceCodeOfName(const std::string& typeName);

}  // namespace live
