#pragma once

// A request body for Beast's parser that takes memory only for the bytes that arrived. Beast's string
// body reserves the declared Content-Length before the first byte, so one request that declares
// gigabytes and sends one byte would commit them; growing one string instead would copy a large
// body again and again on the loop. Included by server.cpp only, which confines Beast.

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <string_view>

#include "assistant/localhttp/body_parts.h"

namespace qorvel::localhttp {

struct ReceivedBody {
    using value_type = BodyParts;

    static std::uint64_t size(const value_type& body) { return body.size(); }

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>& /*header*/, value_type& body) : body_(body) {}

        // The declared length is no promise: the body grows as its bytes come.
        static void init(const boost::optional<std::uint64_t>& /*length*/, boost::beast::error_code& error) {
            error = {};
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& error) {
            std::size_t added = 0;
            for (const auto buffer : boost::beast::buffers_range_ref(buffers)) {
                if (!body_.append(std::string_view(static_cast<const char*>(buffer.data()), buffer.size()))) {
                    error = boost::beast::http::error::buffer_overflow;
                    return added;
                }
                added += buffer.size();
            }
            error = {};
            return added;
        }

        static void finish(boost::beast::error_code& error) { error = {}; }

    private:
        value_type& body_;
    };
};

}  // namespace qorvel::localhttp
