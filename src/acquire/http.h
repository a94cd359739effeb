// The run's one HTTP client.
#pragma once

namespace tollmark {

// A blocking HTTPS client with the tool's user agent.
class HttpClient {};

}  // namespace tollmark
