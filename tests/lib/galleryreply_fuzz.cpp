// libFuzzer target for gallery replies: any body, enciphered as the service
// does it or sent raw, goes through the envelope, every record reader and the
// log and text writers without a crash or a read outside its buffer.
#include "libvaelstor/crypto.h"
#include "libvaelstor/gallery/galleryjson.h"
#include "libvaelstor/gallery/httpservice.h"
#include "libvaelstor/gallery/logredact.h"
#include "libvaelstor/gallery/qlgalleryprivate.h"
#include "libvaelstor/gallery/thumbdownloader.h"
#include "libvaelstor/gallery/transferresults.h"
#include "libvaelstor/utils.h"

#include <cstdlib>
#include <string>

namespace {

const std::string &security()
{
    static const std::string value = Vaelstor::base64Encode("k3y-0f-Fuzz-4cct");
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    using namespace Vaelstor;
    if (size == 0)
        return 0;
    // The first byte picks how the rest arrives: as plain JSON that the
    // service enciphers (to reach the readers), or as the raw body.
    const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    Http::Response response;
    response.status = 200;
    response.body = (data[0] & 1) ? encryptParam(rest, security()) : rest;

    const QLGalleryPrivate::Envelope envelope = QLGalleryPrivate::openEnvelope(response, security());
    if (envelope.code == 0 && envelope.reply.empty())
        std::abort(); // an empty or unreadable reply is never a success
    const json_spirit::mObject dataObject = fetchObjectFromKey(envelope.reply, "data", json_spirit::mObject());

    std::vector<QLGallery::AlbumInfo> albums;
    parseAlbumList(dataObject, albums);
    parsePhotoPage(dataObject);
    parseAlbumSchema(dataObject);
    parseCapacityInfo(dataObject);
    ThumbDownloader::parseResult(dataObject);
    HttpService::parseRedirect(dataObject);
    HttpService::parseReloaction(dataObject);
    replyCodeToResult(envelope.reply);

    // Written back as the library does: as text to the caller and to the log.
    const std::string text = jsonToText(json_spirit::mValue(envelope.reply));
    json_spirit::mValue back;
    if (!json_spirit::read(text, back))
        std::abort(); // the writer always gives readable JSON
    prettyForLog(json_spirit::mValue(envelope.reply));
    return 0;
}
