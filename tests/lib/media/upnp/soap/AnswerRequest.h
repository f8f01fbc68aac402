// Runs one request through a request processor as the server would (head
// parsed, body handed over, end, answer collected) and returns the answer.
#pragma once

#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "lib/media/upnp/http/Request.h"
#include "lib/media/upnp/http/RequestProcessor.h"

namespace qrn { namespace media { namespace upnp { namespace test {

inline std::string answerRequest(http::RequestProcessor& processor, const std::string& head,
                                 const std::string& body = std::string(), const std::string& peer = std::string())
{
    std::unique_ptr<http::Request> request(new http::Request);
    ConstCharView view(head.data(), static_cast<uint32_t>(head.size()));
    EXPECT_TRUE(request->parse(view));
    request->setPeerAddress(peer);
    std::unique_ptr<http::RequestInstance> instance(processor.createInstance(request));
    instance->handleData(ConstCharView(body.data(), static_cast<uint32_t>(body.size())));
    instance->handleEnd();
    std::string text;
    for (ConstCharView piece = instance->getResponseData(); !piece.isEmpty(); piece = instance->getResponseData()) {
        text.append(piece.getData(), piece.getSize());
    }
    return text;
}

}}}}
