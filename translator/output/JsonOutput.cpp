/*
 * Serialises a JSON value in its stored key order and passes the text to FileOutput, whose result
 * it returns.
 */
#include "output/JsonOutput.h"

#include "output/FileOutput.h"

namespace recomp {

bool JsonOutput::WriteIfChanged(const std::string& path, const nlohmann::ordered_json& value, int indent) {
    std::string text = value.dump(indent);
    text.push_back('\n');
    return FileOutput::WriteTextIfChanged(path, text);
}

}  // namespace recomp
