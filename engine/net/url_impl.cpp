// Boost.URL is compiled into the engine from its sources (header-only use).
#include <boost/url/src.hpp>
