// The ids of the error objects ({"id", "message"}) the browser receives. Each
// action uses the ones its answers need; the numbers never change, since the
// extension's pages read them.
#pragma once

namespace ErrorIds {

constexpr int GENERAL_FAILURE = 1;          // any other failure
constexpr int CERTIFICATE_NOT_FOUND = 2;    // no (or no single) certificate matches
constexpr int UNUSABLE_ENCODING = 3;        // content not in the encoding asked, or not decodable
constexpr int INVALID_SIGNATURE_TYPE = 4;   // attached/detached type not known
constexpr int MALFORMED_LIST = 5;           // a list member missing, empty or of the wrong shape
constexpr int INVALID_PARAMETER = 6;        // a required member empty, missing or invalid
constexpr int ARCHIVE_LOGIN_FAILED = 7;     // a PKCS#12 file does not open with the password
constexpr int ALREADY_PRESENT = 8;          // the certificate is in the target already
constexpr int INVALID_ALGORITHM = 9;        // unknown hash or cipher name
constexpr int CANCELLED = 10;               // the user cancelled a dialog
constexpr int INVALID_BASE64 = 11;          // a text that must be Base64 is not
constexpr int UNSUPPORTED_REPOSITORY = 12;  // the repository kind cannot serve the action
constexpr int DEVICE_MEMORY_FULL = 13;      // the token has no room for the key
constexpr int OUTPUT_NOT_CREATED = 14;      // an output file cannot be created
constexpr int DOWNLOAD_FAILED = 15;         // the server of a download cannot be reached

}  // namespace ErrorIds
