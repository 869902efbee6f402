#!/usr/bin/python3
"""Two small Digest peers that advertise algorithm=md5-sess (qop auth), for the authentication
tests: an origin answering 401 and a forward proxy answering 407 (absolute-URI requests only;
a CONNECT is refused with 501 once authenticated). User alice, password alice-pw; realms
test-realm (origin) and proxy-realm (proxy). With a third port, also an origin that advertises
only algorithm=sha (SHA-1). All listen on 127.0.0.1 only.
usage: digest_md5sess_peers.py ORIGIN_PORT PROXY_PORT [SHA_ORIGIN_PORT]"""
import sys

from twisted.cred import checkers, error, portal
from twisted.cred.credentials import DigestCredentialFactory
from twisted.internet import reactor
from twisted.web import guard, http, proxy, resource, server
from zope.interface import implementer

USERS = {b"alice": b"alice-pw"}


class Page(resource.Resource):
    isLeaf = True

    def render_GET(self, request):
        request.setHeader(b"content-type", b"text/plain")
        return b"md5-sess origin ok\n"


@implementer(portal.IRealm)
class PageRealm:
    def requestAvatar(self, avatar_id, mind, *interfaces):
        if resource.IResource in interfaces:
            return resource.IResource, Page(), lambda: None
        raise NotImplementedError()


proxy_digest = DigestCredentialFactory(b"md5-sess", b"proxy-realm")


class CheckedProxyRequest(proxy.ProxyRequest):
    def process(self):
        peer = self.getClientAddress().host.encode()
        answer = self.getHeader(b"proxy-authorization") or b""
        if answer[:7].lower() == b"digest ":
            try:
                credentials = proxy_digest.decode(answer[7:], self.method, peer)
                password = USERS.get(credentials.username)
                if password is not None and credentials.checkPassword(password):
                    if self.method == b"CONNECT":
                        self.setResponseCode(501)
                        self.setHeader(b"content-length", b"0")
                        self.finish()
                        return
                    self.requestHeaders.removeHeader(b"proxy-authorization")
                    return proxy.ProxyRequest.process(self)
            except error.LoginFailed:
                pass
        fields = proxy_digest.getChallenge(peer)
        challenge = b", ".join(
            name.encode() + b'="' + (value if isinstance(value, bytes) else value.encode()) + b'"'
            for name, value in fields.items())
        self.setResponseCode(407)
        self.setHeader(b"proxy-authenticate", b"Digest " + challenge)
        self.setHeader(b"content-length", b"0")
        self.finish()


class CheckedProxy(proxy.Proxy):
    requestFactory = CheckedProxyRequest


origin_port, proxy_port = int(sys.argv[1]), int(sys.argv[2])
origin = guard.HTTPAuthSessionWrapper(
    portal.Portal(PageRealm(), [checkers.InMemoryUsernamePasswordDatabaseDontUse(**{
        name.decode(): value for name, value in USERS.items()})]),
    [guard.DigestCredentialFactory(b"md5-sess", b"test-realm")])
reactor.listenTCP(origin_port, server.Site(origin), interface="127.0.0.1")
if len(sys.argv) > 3:
    sha_origin = guard.HTTPAuthSessionWrapper(
        portal.Portal(PageRealm(), [checkers.InMemoryUsernamePasswordDatabaseDontUse(**{
            name.decode(): value for name, value in USERS.items()})]),
        [guard.DigestCredentialFactory(b"sha", b"test-realm")])
    reactor.listenTCP(int(sys.argv[3]), server.Site(sha_origin), interface="127.0.0.1")
proxy_factory = http.HTTPFactory()
proxy_factory.protocol = CheckedProxy
reactor.listenTCP(proxy_port, proxy_factory, interface="127.0.0.1")
reactor.run()
