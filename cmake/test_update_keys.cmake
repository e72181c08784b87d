# Writes the header that gives the tests' second launcher its publisher key:
# cmake -DKEY_FILE=<update_key.pub> -DOUT=<header> -P test_update_keys.cmake
file(READ "${KEY_FILE}" key)
string(STRIP "${key}" key)
file(WRITE "${OUT}" "// Generated for the signed-release tests from ${KEY_FILE}: a key the build\n"
                    "// made for them, never a publisher's.\n"
                    "namespace {\nconstexpr const char* kUpdatePublicKeys = \"${key}\";\n}\n")
