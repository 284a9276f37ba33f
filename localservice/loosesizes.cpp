/*
 * Rewrites the "size" of a photo or download-block object into one of the loose forms a fault rule
 * names, and returns the changed copy. isLooseSizeForm tells a handler whether a form is one of
 * the five these functions know.
 */
#include "loosesizes.h"

namespace LocalService {

bool isLooseSizeForm(const std::string& form)
{
    return form == "photoReal" || form == "photoMissing" || form == "photoOff" || form == "blockMissing"
        || form == "blockOff";
}

nlohmann::json loosePhotoSize(nlohmann::json photo, const std::string& form, int64_t delta)
{
    // An object without "size" comes back as it was, so the removing forms do nothing to it.
    if (!photo.is_object() || !photo.contains("size"))
        return photo;
    if (form == "photoReal")
        photo["size"] = static_cast<double>(photo["size"].get<int64_t>());
    else if (form == "photoMissing")
        photo.erase("size");
    else if (form == "photoOff")
        photo["size"] = photo["size"].get<int64_t>() + delta;
    return photo;
}

nlohmann::json looseBlockSize(nlohmann::json block, const std::string& form, int64_t delta)
{
    if (!block.is_object() || !block.contains("size"))
        return block;
    if (form == "blockMissing")
        block.erase("size");
    else if (form == "blockOff")
        block["size"] = block["size"].get<int64_t>() + delta;
    return block;
}

} // namespace LocalService
