// The values of the web host's queries: member values through the suite's
// encoder (CFileManager::TransformRequestParameter), every value
// percent-encoded so that none can add or change a field.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "common/service/FileDownloader.h"  // QueryValue

namespace velor {

// Every value through the encoder, in order; false at the first that fails
// (the encoder missing included).
bool EncodeRequestValues(std::initializer_list<std::pair<const std::string*, std::string*>> values);

}  // namespace velor
