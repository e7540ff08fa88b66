#pragma once
// curl's handles, each freed by its owner however the scope ends.
#include <curl/curl.h>

#include <memory>

namespace mail {

struct CurlMultiFree {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlEasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using CurlMulti = std::unique_ptr<CURLM, CurlMultiFree>;
using CurlEasy = std::unique_ptr<CURL, CurlEasyFree>;
using CurlList = std::unique_ptr<curl_slist, CurlListFree>;

// Adds a line; the list stays as it was when curl cannot.
inline void append(CurlList& list, const char* line)
{
    if (curl_slist* head = curl_slist_append(list.get(), line)) {
        (void)list.release();
        list.reset(head);
    }
}

}  // namespace mail
