#pragma once

#include "FormEncoding.h"

namespace devservice
{

/** What one request carried, as the simulator received it. */
struct RequestRecord
{
    std::string method;  /**< "GET", "POST", ... */
    std::string path;    /**< decoded path, without the query */
    FieldList query;     /**< query parameters, in their order */
    FieldList form;      /**< form fields of a url-encoded body, in their order */
    std::string range;   /**< the Range header, empty when there was none */
    std::string ifRange; /**< the If-Range header, empty when there was none */
};

} // namespace devservice
