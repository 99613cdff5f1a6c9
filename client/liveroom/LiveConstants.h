// Fixed values of the live room shared by the room service client, the SDK start-up and the
// live client.
#pragma once

namespace live {

// The SDK application identifier: passed to the SDK and sent to the room service and the group
// REST interface as "appid"/"sdkappid".
inline constexpr int kSdkAppId = 1455502718;
inline constexpr char kSdkAppIdText[] = "1455502718";

// The SDK account type, passed to the SDK at initialisation only.
inline constexpr int kAccountType = 30589;

}  // namespace live
