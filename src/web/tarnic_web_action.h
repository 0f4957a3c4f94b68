#pragma once

namespace strido {

// Outcome of every web operation, the first argument of actionResultOfTarnicWeb. The values are what the
// windows switch on, so they stay fixed; 2 is a retired code that is never sent.
enum TarnicWebAction : int {
    TarnicWebLoginOK = 0,
    TarnicWebValidateOK = 1,
    TarnicWebFWCheckDone = 3,
    TarnicWebFWDownloaded = 4,
    TarnicWebToolCheckDone = 5,
    TarnicWebToolDownloaded = 6,
    TarnicWebConnectFail = 7,
    TarnicWebTimeOut = 8,
    TarnicWebLoginFail = 9,
    TarnicWebValidateFail = 10,
    TarnicWebUploadFail = 11,
    TarnicWebFWCheckFail = 12,
    TarnicWebFWDownloadFail = 13,
    TarnicWebToolDownloadFail = 14,
    TarnicWebToolCheckFail = 15,
};

// Second argument of actionResultOfTarnicWeb: 0, one of the two transport codes, or else the HTTP status.
// The upload sequence has its own transport code because the progress window must then also let the
// watch leave its boot loader.
enum TarnicWebErrorCode : int {
    TarnicWebNoError = 0,
    TarnicWebTransportError = -1,
    TarnicWebUploadTransportError = -2,
    // With TarnicWebUploadFail: "dl.bin.gz" could not be packed (the reason is the manager's lastErrorText),
    // so nothing was sent.
    TarnicWebPackError = -3,
    // With TarnicWebUploadFail: the run server answered 200 with something other than an upload answer
    // (a sign-in page of the network in between, an empty or broken body), so nothing is known to have
    // arrived.
    TarnicWebNotAnUploadAnswer = -4,
};

}  // namespace strido
