#pragma once
// Sizes written loosely, as a careless but honest service may write them: the
// "sizes" fault action names one form per rule, and the handlers of the
// matching request pass their photo and block objects through here.
//   "photoReal"    a photo's "size" as a real number (2517.0)
//   "photoMissing" a photo without "size"
//   "photoOff"     a photo's "size" off by the rule's "delta" bytes (default 1),
//                  as for a file declared while it was still being written
//   "blockMissing" the blocks of a download reply without "size"
//   "blockOff"     every block "size" of a download reply off by "delta"
// Anything else (the empty text included) leaves the objects as they are.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace LocalService {

bool isLooseSizeForm(const std::string& form);
// A photo object (PhotoLibrary::photoJson) as the form writes it.
nlohmann::json loosePhotoSize(nlohmann::json photo, const std::string& form, int64_t delta);
// A block object of a download reply as the form writes it.
nlohmann::json looseBlockSize(nlohmann::json block, const std::string& form, int64_t delta);

} // namespace LocalService
