// The words the host and the browser extension exchange by name: action names,
// request keys and compared values, kind names and the command-line option.
// One definition of each constant serves the whole program (RequestVocabulary.cpp).
#pragma once

#include <string>

namespace Actions {
// A const object at namespace scope is private to its source file unless declared extern, so the
// keyword is what makes all users share one definition. These are run-time strings: they cannot be
// case labels, so an action is chosen by comparing text. They are also built during static
// initialisation, so a global object of another source file must not read them in its constructor.
extern const std::string LIST_CERTIFICATES;
extern const std::string HAS_PRIVATE_KEY;
extern const std::string SIGN;
extern const std::string SIGN_DETACHED;
extern const std::string DNA;
extern const std::string GET_VERSION;
extern const std::string LIST_CSP;
extern const std::string INSTALL_CERTIFICATE;
extern const std::string CHECK;
extern const std::string SETLOGLEVEL;
extern const std::string CREATE_CSR;
extern const std::string GET_FILE_PATH;
extern const std::string GET_CERTIFICATE;
extern const std::string LIST_PKCS11;
extern const std::string REPO_EXPORT_CERTIFICATE;
extern const std::string REPO_CHANGE_PASSWORD;
extern const std::string REPO_REMOVE_CERTIFICATE;
// The identifier's spelling is seen by C++ code only; what the extension sees is the text in the
// definition. Renaming the constant is a local change, changing its text is a protocol change.
extern const std::string REPO_GENARATE_CSR;
extern const std::string REPO_INSTALL_CERTIFICATE;
extern const std::string IMPORT_CERTIFICATE;
extern const std::string DIGEST_FILES;
extern const std::string SIGN_FILES;
extern const std::string CREATE_CSR_WITH_VAULT_CERTIFICATE;
extern const std::string CREATE_CSR_WITH_SUBJECT_AND_SAN;
extern const std::string CREATE_CSR_WITH_VAULT_CERTIFICATE_AND_SUBJECT_AND_SAN;
extern const std::string GET_DOWNLOAD;
}  // namespace Actions

namespace DictionaryFields {
// The text of a key has to equal the one the extension uses, letter case included, since
// std::string comparison is exact.
extern const std::string ACTION_FIELD;
extern const std::string ID_FIELD;
extern const std::string VALUE_FIELD;
extern const std::string FINGERPRINT_FIELD;
extern const std::string CONTENT_FIELD;
extern const std::string DRIVER_LETTER_FIELD;
extern const std::string SERIAL_NUMBER_FIELD;
extern const std::string CSPS_FIELD;
extern const std::string ALIAS_FIELD;
extern const std::string PROVIDER_FIELD;
extern const std::string ISSUING_TYPE_FIELD;
extern const std::string CERTIFICATE_PEM_FIELD;
extern const std::string LEVEL_FIELD;
extern const std::string KEY_LENGTH_FIELD;
extern const std::string ENCODING_FIELD;
extern const std::string REPOSITORY_FIELD;
extern const std::string PKCS11_LIST_FIELD;
extern const std::string DESCRIPTION_FIELD;
extern const std::string PATH_FIELD;
extern const std::string OS_FIELD;
extern const std::string CRITERIA_FIELD;
extern const std::string TYPE_FIELD;
extern const std::string HASH_FIELD;
// This and DETACHED_VALUE are compared values, not keys. An attached/detached type that is not
// known has its own answer, ErrorIds::INVALID_SIGNATURE_TYPE (4).
extern const std::string ATTACHED_VALUE;
extern const std::string DETACHED_VALUE;
// Each hash has two constants, one with and one without an underscore after SHA; the SHA-512 pair
// stands further down. Code that accepts a hash by name has to consider both of its constants.
extern const std::string SHA1_VALUE;
extern const std::string SHA256_VALUE;
extern const std::string SHA_1_VALUE;
extern const std::string SHA_256_VALUE;
extern const std::string SIGN_TYPE_FIELD;
extern const std::string MULTIPLE_FIELD;
extern const std::string APPLAY_DIGEST_FIELD;
extern const std::string FILES_FIELD;
extern const std::string SHA512_VALUE;
extern const std::string SHA_512_VALUE;
extern const std::string REQUIRE_COMPLETE_CHAIN_FIELD;
extern const std::string MASTER_CONTENT_FIELD;
extern const std::string MASTER_TYPE_FIELD;
extern const std::string MASTER_APPLAY_DIGEST_FIELD;
extern const std::string PRESS_BUTTON_FIELD;
// A compared value among the keys; a dialog the user cancelled is reported to the browser as
// ErrorIds::CANCELLED (10).
extern const std::string IDCANCEL_VALUE;
extern const std::string PIN_FIELD;
extern const std::string VALIDATE_PASSWORD_FIELD;
extern const std::string MESSAGE_VALIDATE_FIELD;
extern const std::string OUT_PUT_PATH_FIELD;
extern const std::string SOURCE_FILE_FIELD;
extern const std::string VAULT_CERTIFICATE_BASE64_FIELD;
extern const std::string CIPHER_ALGORITHM_FIELD;
extern const std::string SUBJECT_FIELD;
extern const std::string SAN_FIELD;
extern const std::string CERTIFICATE_EXTENSION_FIELD;
extern const std::string EXTENSION_FIELD_FIELD;
extern const std::string EXTENSION_TYPE_FIELD;
extern const std::string EXTENSION_CONTENT_FIELD;
extern const std::string EXTENSION_OID_CONTENT_FIELD;
extern const std::string EXTENSION_DIRECTORY_NAME_LIST_FIELD;
extern const std::string URL_DOWNLOADP7S_FIELD;
}  // namespace DictionaryFields

namespace RepositoryTypes {
// Kinds of repository, compared as whole strings. A kind that cannot serve an action is answered
// with ErrorIds::UNSUPPORTED_REPOSITORY (12), so a new kind needs a decision for each action.
extern const std::string CAPI;
extern const std::string PKCS11;
extern const std::string REPO;
}  // namespace RepositoryTypes

namespace IssuingTypes {
extern const std::string HARDWARE;
extern const std::string SOFTWARE;
}  // namespace IssuingTypes

namespace Encodings {
// Content that does not fit the encoding asked for is answered with ErrorIds::UNUSABLE_ENCODING
// (3).
extern const std::string BASE64;
extern const std::string TEXT;
}  // namespace Encodings

namespace SignTypes {
// Kept apart from ATTACHED_VALUE and DETACHED_VALUE, which are a separate choice.
extern const std::string CMS;
extern const std::string RSA;
}  // namespace SignTypes

namespace CommandLine {
// Compared with a program argument, which is a char pointer: keep the std::string on one side of
// ==, so that the text is compared and not the address.
extern const std::string TEXTUAL_OPTION;
}  // namespace CommandLine
