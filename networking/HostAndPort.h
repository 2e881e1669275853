#pragma once

#include <string>

// Splits "host", "host:port", "[IPv6 address]:port" and a bare IPv6 address ("fe80::1": two or
// more ':' and no brackets) into the host and the port. The port is 0 when the text gives none,
// and also when its port text does not start with a digit after an optional sign; a port text is
// read as far as its digits go, and a value beyond the range of int stops at its limit. An
// opening '[' without a closing ']' gives the host "" and the port 0.
void parseHostAndPort(const std::string& text, std::string& host_out, int& port_out);

// parseHostAndPort, with default_port in place of a port of 0.
void parseHostAndPortOrDefault(const std::string& text, int default_port, std::string& host_out,
                               int& port_out);
