// Beast and Asio compiled once for the whole library: with separate compilation the
// server's own translation unit only instantiates templates, which keeps rebuilds of
// server.cpp short.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
