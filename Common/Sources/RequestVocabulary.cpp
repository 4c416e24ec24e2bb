/*
 * Holds text constants for requests, grouped by namespace, with no logic of its own. The same text
 * can stand under several names, so the namespace and the name carry the meaning, not the text
 * alone. The constants are std::string objects, and the language fixes no order of initialisation
 * between source files: a static initialiser elsewhere must not count on them being ready.
 */
#include "RequestVocabulary.h"

namespace Actions {
// A const object at namespace scope is private to its source file unless an earlier declaration
// says extern; a constant added here needs such a declaration in a header before other files can
// link to it.
const std::string LIST_CERTIFICATES = "listCertificates";
const std::string HAS_PRIVATE_KEY = "hasPrivateKey";
// This text also begins "signDetached" and "signFiles", so an action has to be compared whole; a
// test by prefix would take those for this one.
const std::string SIGN = "sign";
const std::string SIGN_DETACHED = "signDetached";
const std::string DNA = "dna";
const std::string GET_VERSION = "getVersion";
const std::string LIST_CSP = "listCsp";
const std::string INSTALL_CERTIFICATE = "installCertificate";
const std::string CHECK = "check";
// Lower case throughout, and std::string comparison minds case: "setLogLevel" does not equal it.
const std::string SETLOGLEVEL = "setloglevel";
const std::string CREATE_CSR = "createCsr";
const std::string GET_FILE_PATH = "getFilePath";
const std::string GET_CERTIFICATE = "getCertificate";
const std::string LIST_PKCS11 = "listPKCS11";
const std::string REPO_EXPORT_CERTIFICATE = "repoExportCertificate";
const std::string REPO_CHANGE_PASSWORD = "repoChangePassword";
const std::string REPO_REMOVE_CERTIFICATE = "repoRemoveCertificate";
const std::string REPO_GENARATE_CSR = "repoGenarateCsr";
const std::string REPO_INSTALL_CERTIFICATE = "repoInstallCertificate";
const std::string IMPORT_CERTIFICATE = "importCertificate";
const std::string DIGEST_FILES = "digestFiles";
const std::string SIGN_FILES = "signFiles";
const std::string CREATE_CSR_WITH_VAULT_CERTIFICATE = "createCsrWithVaultCertificate";
const std::string CREATE_CSR_WITH_SUBJECT_AND_SAN = "createCsrWithSubjectAndSan";
// Begins with the whole text of CREATE_CSR_WITH_VAULT_CERTIFICATE, which itself begins with that
// of CREATE_CSR; matching by prefix would confuse the three.
const std::string CREATE_CSR_WITH_VAULT_CERTIFICATE_AND_SUBJECT_AND_SAN =
    "createCsrWithVaultCertificateAndSubjectAndSan";
const std::string GET_DOWNLOAD = "getDownload";
}  // namespace Actions

namespace DictionaryFields {
const std::string ACTION_FIELD = "action";
const std::string ID_FIELD = "id";
const std::string VALUE_FIELD = "value";
const std::string FINGERPRINT_FIELD = "fingerprint";
const std::string CONTENT_FIELD = "content";
const std::string DRIVER_LETTER_FIELD = "driverLetter";
const std::string SERIAL_NUMBER_FIELD = "serialNumber";
const std::string CSPS_FIELD = "csps";
const std::string ALIAS_FIELD = "alias";
const std::string PROVIDER_FIELD = "provider";
const std::string ISSUING_TYPE_FIELD = "issuingType";
const std::string CERTIFICATE_PEM_FIELD = "certificatePem";
const std::string LEVEL_FIELD = "level";
const std::string KEY_LENGTH_FIELD = "keyLength";
const std::string ENCODING_FIELD = "encoding";
const std::string REPOSITORY_FIELD = "repository";
const std::string PKCS11_LIST_FIELD = "pkcs11List";
const std::string DESCRIPTION_FIELD = "description";
const std::string PATH_FIELD = "path";
const std::string OS_FIELD = "os";
const std::string CRITERIA_FIELD = "criteria";
const std::string TYPE_FIELD = "type";
const std::string HASH_FIELD = "hash";
const std::string ATTACHED_VALUE = "attached";
const std::string DETACHED_VALUE = "detached";
// "SHA1" and "SHA-1" are unequal strings, as are the two forms for 256 here and for 512 further
// down; code that takes either form has to compare with both.
const std::string SHA1_VALUE = "SHA1";
const std::string SHA256_VALUE = "SHA256";
const std::string SHA_1_VALUE = "SHA-1";
const std::string SHA_256_VALUE = "SHA-256";
const std::string SIGN_TYPE_FIELD = "signType";
const std::string MULTIPLE_FIELD = "multiple";
const std::string APPLAY_DIGEST_FIELD = "applayDigest";
const std::string FILES_FIELD = "files";
const std::string SHA512_VALUE = "SHA512";
const std::string SHA_512_VALUE = "SHA-512";
const std::string REQUIRE_COMPLETE_CHAIN_FIELD = "requireCompleteChain";
// The capital counts: putting "master" before CONTENT_FIELD would give "mastercontent", which is a
// different key.
const std::string MASTER_CONTENT_FIELD = "masterContent";
const std::string MASTER_TYPE_FIELD = "masterType";
const std::string MASTER_APPLAY_DIGEST_FIELD = "masterApplayDigest";
const std::string PRESS_BUTTON_FIELD = "pressButton";
const std::string IDCANCEL_VALUE = "IDCANCEL";
const std::string PIN_FIELD = "pin";
const std::string VALIDATE_PASSWORD_FIELD = "validatePassword";
const std::string MESSAGE_VALIDATE_FIELD = "messageValidate";
const std::string OUT_PUT_PATH_FIELD = "outPutPath";
const std::string SOURCE_FILE_FIELD = "sourceFile";
const std::string VAULT_CERTIFICATE_BASE64_FIELD = "vaultCertificateBase64";
const std::string CIPHER_ALGORITHM_FIELD = "cipherAlgorithm";
const std::string SUBJECT_FIELD = "subject";
const std::string SAN_FIELD = "san";
const std::string CERTIFICATE_EXTENSION_FIELD = "certificateExtension";
const std::string EXTENSION_FIELD_FIELD = "field";
// Equal in text to TYPE_FIELD, as EXTENSION_CONTENT_FIELD is to CONTENT_FIELD. One dictionary
// cannot hold both of such a pair as separate entries.
const std::string EXTENSION_TYPE_FIELD = "type";
const std::string EXTENSION_CONTENT_FIELD = "content";
const std::string EXTENSION_OID_CONTENT_FIELD = "OIDContent";
const std::string EXTENSION_DIRECTORY_NAME_LIST_FIELD = "directoryNameList";
const std::string URL_DOWNLOADP7S_FIELD = "urlDownloadp7s";
}  // namespace DictionaryFields

namespace RepositoryTypes {
const std::string CAPI = "CAPI";
const std::string PKCS11 = "PKCS11";
const std::string REPO = "REPO";
}  // namespace RepositoryTypes

namespace IssuingTypes {
const std::string HARDWARE = "HARDWARE";
const std::string SOFTWARE = "SOFTWARE";
}  // namespace IssuingTypes

namespace Encodings {
// Lower case, where the repository, issuing and signature types are in capitals.
const std::string BASE64 = "base64";
const std::string TEXT = "text";
}  // namespace Encodings

namespace SignTypes {
const std::string CMS = "CMS";
const std::string RSA = "RSA";
}  // namespace SignTypes

namespace CommandLine {
// The hyphen belongs to the text, so an argument is compared with it still in place.
const std::string TEXTUAL_OPTION = "-textual";
}  // namespace CommandLine
