#pragma once
// The fixed words of the paths the program itself requests (gallery, sign-in,
// relocation and upload endpoints). A log shows a URL's path segment by
// segment: such a word as it is, and any other segment only as its length,
// since a host may put an access token in the path of a URL it names (a block
// node's "/dl/<token>") and ids need not be shown. A word missing here costs
// only a masked segment. Header only, so the Qt transport shares the list
// without linking the library.

#include <string>

namespace Vaelstor {

inline bool isServicePathWord(const std::string &segment)
{
    static const char *const words[] = {
        // gallery and relocation API
        "vls", "gallery", "relocation", "v3", "user", "full", "album", "storage", "quota", "thumbnails", "record",
        // block upload on a node
        "upload_block_chunk",
        // sign-in
        "pass", "serviceLogin", "serviceLoginAuth2", "loginStep2", "2StepLogin", "smsKey", "sms", "userQuota",
        "auth", "sendPhoneTicket", "verifyPhone",
    };
    for (const char *word : words) {
        if (segment == word)
            return true;
    }
    return false;
}

} // namespace Vaelstor
