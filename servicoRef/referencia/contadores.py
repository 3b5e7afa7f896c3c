"""Traffic counters of the service: TLS connections accepted and requests per path, so that
a test can tell how many connections a client opened for its requests.

A connection counts as a service connection once it carries a request that is not an admin
call: the admin calls of a test come on connections of their own and do not disturb the
count of the client under test.
"""

import threading


class Contadores:
    def __init__(self):
        self._lock = threading.Lock()
        self._clear()

    def _clear(self):
        self.connections = 0
        self.service_connections = 0
        self.requests = {}

    def connection_accepted(self):
        """Called once per connection whose TLS handshake succeeded; returns its record."""
        with self._lock:
            self.connections += 1
        return {"service": False}

    def request(self, connection, path, admin):
        with self._lock:
            self.requests[path] = self.requests.get(path, 0) + 1
            if not admin and connection is not None and not connection["service"]:
                connection["service"] = True
                self.service_connections += 1

    def view(self):
        with self._lock:
            return {"connections": self.connections, "service_connections": self.service_connections,
                    "requests": dict(self.requests)}

    def reset(self):
        with self._lock:
            self._clear()
