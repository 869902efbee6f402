// REQUEST:XML_COMMAND: an XML document from the local file object XMLIN posted to the server's
// XML, SOAP or web-service entry point, and the answer written into the file object XMLOUT.
// The handler is registered with the other local commands in client/commands.cc.
#ifndef TZC_EXCHANGE_XML_COMMAND_H_
#define TZC_EXCHANGE_XML_COMMAND_H_

#include <span>
#include <string>
#include <string_view>

#include "core/dispatcher.h"
#include "transport/connection_target.h"

// The XML_COMMAND entry of the REQUEST class.
std::span<const TzLocalCommand> XmlCommands();

// REQUEST:XML_COMMAND: posts the document of the file object XMLIN to the server's XML, SOAP or
// web-service entry point and stores the answer in the file object XMLOUT. True on success; on
// failure the request error says why. REQUIRES: the request's mutex held.
bool XmlCommand(TzRequest& request, TzServerCommand& command);

// The connection target of an XML exchange. Proxy credentials are taken from a parenthesis in
// the server part ("PROXY::http://gate:3128::(user;password)host:port") and, as for the command
// exchange, from one right after the proxy address, so one server text serves both; the server
// part's parenthesis wins when both are present.
TzConnectionTarget ReadXmlConnectionTarget(std::string_view server, bool ssl);

// A query value: EscapeText, then the blanks, '+' and bytes above 0x7E that it leaves alone (a
// blank would end the request target, a '+' reads as a blank at the server).
std::string EscapeQueryValue(std::string_view value);

#endif  // TZC_EXCHANGE_XML_COMMAND_H_
