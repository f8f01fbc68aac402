#include "app/media/network/PlayContainerUri.h"

#include "lib/media/upnp/TextUtils.h"

namespace qrn { namespace halden2 { namespace media { namespace network {

using qrn::media::upnp::percentDecode;

namespace {

const std::string HTTP_PREFIX = "http://";
const std::string PLAY_CONTAINER_PREFIX = "dlna-playcontainer://";

// The value of `key` searched from `from`, up to the next "&"; `from`
// moves to that "&" (or the end). False, `from` unchanged, when missing.
bool queryValue(const std::string& query, const std::string& key, size_t& from, std::string& value)
{
    const size_t at = query.find(key, from);
    if (at == std::string::npos)
        return false;
    const size_t begin = at + key.size();
    size_t end = query.find('&', begin);
    if (end == std::string::npos)
        end = query.size();
    value = percentDecode(query.substr(begin, end - begin));
    from = end;
    return true;
}

}

PlayContainerUri::PlayContainerUri(const std::string& uri) : text(uri)
{
    if (uri.compare(0, HTTP_PREFIX.size(), HTTP_PREFIX) == 0) {
        kind = HttpUrl;
    } else if (uri.compare(0, PLAY_CONTAINER_PREFIX.size(), PLAY_CONTAINER_PREFIX) == 0) {
        parsePlayContainer(uri.substr(PLAY_CONTAINER_PREFIX.size()));
    }
}

// A key that is missing leaves its value and every later one empty.
void PlayContainerUri::parsePlayContainer(const std::string& rest)
{
    const size_t question = rest.find('?');
    serverUdn = percentDecode(rest.substr(0, question));
    if (question == std::string::npos)
        return;
    const std::string query = rest.substr(question);
    size_t from = 0;
    std::string index;
    if (!queryValue(query, "cid=", from, containerId) || !queryValue(query, "fid=", from, firstItemId) ||
        !queryValue(query, "fii=", from, index))
        return;
    if (qrn::media::upnp::parseUnsigned(index, firstItemIndex, 10) && !containerId.empty() && !firstItemId.empty())
        kind = PlayContainer;
}

}}}}
