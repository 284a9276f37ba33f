#pragma once
// The captcha of the sign-in: a code of four characters drawn into a small
// JPEG with a blocky font, jitter and noise lines.
#include <string>

namespace LocalService {

class CaptchaImage {
public:
    // Characters that cannot be confused with one another.
    static std::string randomCode(int length = 4);
    static std::string render(const std::string& code);
};

} // namespace LocalService
