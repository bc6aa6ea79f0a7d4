// quicpeer: a quic-go reference peer for interop tests and benchmarks.
//
//	quicpeer -mode server [-listen 127.0.0.1:0]    echoes every stream; prints "LISTEN <addr>"
//	quicpeer -mode client -connect <addr> -test <transfer|sequential|idle|hold|cert>
//	quicpeer -mode bench [-size bytes]              quic-go against itself on loopback
//
// -freeze-after stops the process a while after its first connection, as a hung peer.
//
// Exit status 0 when the test passed, 1 when it failed (the reason on standard error).
package main

import (
	"bytes"
	"context"
	"crypto/ecdsa"
	"crypto/elliptic"
	"crypto/rand"
	"crypto/sha256"
	"crypto/tls"
	"crypto/x509"
	"crypto/x509/pkix"
	"errors"
	"flag"
	"fmt"
	"io"
	"math/big"
	mrand "math/rand"
	"os"
	"sync"
	"syscall"
	"time"

	"github.com/lucas-clemente/quic-go"
)

var (
	mode      = flag.String("mode", "server", "server, client or bench")
	listen    = flag.String("listen", "127.0.0.1:0", "server address")
	connect   = flag.String("connect", "", "address to dial")
	alpn      = flag.String("alpn", "harvelin-p2p", "application protocol")
	test      = flag.String("test", "transfer", "client test")
	streams   = flag.Int("streams", 4, "parallel streams of the transfer test")
	size      = flag.Int("size", 8<<20, "bytes per stream")
	count     = flag.Int("count", 200, "streams of the sequential test")
	wait      = flag.Duration("wait", 40*time.Second, "idle time of the idle test")
	keepAlive = flag.Duration("keepalive", 5*time.Second, "keep-alive period")
	idle      = flag.Duration("idle", 15*time.Second, "maximum idle time-out")
	freeze    = flag.Duration("freeze-after", 0, "stop this process (SIGSTOP) this long after the first connection")
)

var frozen sync.Once

// freezeLater stops the whole process, as a peer that hangs, once a connection exists.
func freezeLater() {
	if *freeze > 0 {
		frozen.Do(func() {
			time.AfterFunc(*freeze, func() { syscall.Kill(syscall.Getpid(), syscall.SIGSTOP) })
		})
	}
}

func quicConfig() *quic.Config {
	return &quic.Config{KeepAlivePeriod: *keepAlive, MaxIdleTimeout: *idle}
}

func serverTLS() *tls.Config {
	key, err := ecdsa.GenerateKey(elliptic.P256(), rand.Reader)
	check(err)
	tmpl := x509.Certificate{
		SerialNumber: big.NewInt(1),
		Subject:      pkix.Name{CommonName: "quicpeer"},
		NotBefore:    time.Now().Add(-time.Hour),
		NotAfter:     time.Now().Add(24 * time.Hour),
	}
	der, err := x509.CreateCertificate(rand.Reader, &tmpl, &tmpl, &key.PublicKey, key)
	check(err)
	cert := tls.Certificate{Certificate: [][]byte{der}, PrivateKey: key}
	return &tls.Config{Certificates: []tls.Certificate{cert}, NextProtos: []string{*alpn}}
}

func clientTLS() *tls.Config {
	return &tls.Config{InsecureSkipVerify: true, NextProtos: []string{*alpn}}
}

func check(err error) {
	if err != nil {
		fmt.Fprintln(os.Stderr, "quicpeer:", err)
		os.Exit(1)
	}
}

func fail(format string, args ...interface{}) {
	fmt.Fprintf(os.Stderr, "quicpeer: "+format+"\n", args...)
	os.Exit(1)
}

func echo(s quic.Stream) {
	io.Copy(s, s)
	s.Close()
}

func serve(ln quic.Listener) {
	for {
		c, err := ln.Accept(context.Background())
		if err != nil {
			return
		}
		freezeLater()
		go func() {
			for {
				s, err := c.AcceptStream(context.Background())
				if err != nil {
					return
				}
				go echo(s)
			}
		}()
	}
}

// roundTrip sends data on a new stream, ends it and returns what came back.
func roundTrip(c quic.Connection, data []byte) ([]byte, error) {
	s, err := c.OpenStreamSync(context.Background())
	if err != nil {
		return nil, err
	}
	werr := make(chan error, 1)
	go func() {
		_, err := s.Write(data)
		if err == nil {
			err = s.Close()
		}
		werr <- err
	}()
	got, err := io.ReadAll(s)
	if err != nil {
		return nil, err
	}
	return got, <-werr
}

func transfer(c quic.Connection) {
	errs := make(chan error, *streams)
	for i := 0; i < *streams; i++ {
		go func(i int) {
			data := make([]byte, *size)
			mrand.New(mrand.NewSource(int64(i))).Read(data)
			got, err := roundTrip(c, data)
			if err == nil && sha256.Sum256(got) != sha256.Sum256(data) {
				err = fmt.Errorf("stream %d: %d bytes back, digest differs", i, len(got))
			}
			errs <- err
		}(i)
	}
	for i := 0; i < *streams; i++ {
		check(<-errs)
	}
	fmt.Printf("OK %d streams of %d bytes\n", *streams, *size)
}

func sequential(c quic.Connection) {
	for i := 0; i < *count; i++ {
		msg := []byte(fmt.Sprintf("stream %d", i))
		got, err := roundTrip(c, msg)
		check(err)
		if !bytes.Equal(got, msg) {
			fail("stream %d: got %q", i, got)
		}
	}
	fmt.Printf("OK %d sequential streams\n", *count)
}

func client() {
	c, err := quic.DialAddr(*connect, clientTLS(), quicConfig())
	check(err)
	freezeLater()
	switch *test {
	case "transfer":
		transfer(c)
	case "sequential":
		sequential(c)
	case "idle":
		time.Sleep(*wait)
		got, err := roundTrip(c, []byte("still here"))
		check(err)
		fmt.Printf("OK after %v idle: %s\n", *wait, got)
	case "hold":
		fmt.Println("CONNECTED")
		<-c.Context().Done()
		fail("connection ended")
	case "cert":
		st := c.ConnectionState().TLS
		cert := st.PeerCertificates[0]
		pub, ok := cert.PublicKey.(*ecdsa.PublicKey)
		curve := "other"
		if ok && pub.Curve == elliptic.P256() {
			curve = "P-256"
		}
		fmt.Printf("CERT cn=%s serial=%s curve=%s selfsigned=%v alpn=%s notBefore=%d notAfter=%d\n",
			cert.Subject.CommonName, cert.SerialNumber, curve,
			cert.CheckSignature(cert.SignatureAlgorithm, cert.RawTBSCertificate, cert.Signature) == nil,
			st.NegotiatedProtocol,
			cert.NotBefore.Unix(), cert.NotAfter.Unix())
	default:
		fail("unknown test %q", *test)
	}
	c.CloseWithError(0, "")
}

func bench() {
	ln, err := quic.ListenAddr("127.0.0.1:0", serverTLS(), quicConfig())
	check(err)
	go func() {
		for {
			c, err := ln.Accept(context.Background())
			if err != nil {
				return
			}
			go func() {
				s, err := c.AcceptStream(context.Background())
				if err != nil {
					return
				}
				n, _ := io.Copy(io.Discard, s)
				fmt.Fprintf(s, "%d", n)
				s.Close()
			}()
		}
	}()
	addr := ln.Addr().String()
	const handshakes = 50
	start := time.Now()
	for i := 0; i < handshakes; i++ {
		c, err := quic.DialAddr(addr, clientTLS(), quicConfig())
		check(err)
		c.CloseWithError(0, "")
	}
	hs := time.Since(start) / handshakes
	c, err := quic.DialAddr(addr, clientTLS(), quicConfig())
	check(err)
	s, err := c.OpenStreamSync(context.Background())
	check(err)
	buf := make([]byte, 64<<10)
	start = time.Now()
	for sent := 0; sent < *size; sent += len(buf) {
		_, err = s.Write(buf)
		check(err)
	}
	s.Close()
	_, err = io.ReadAll(s)
	check(err)
	secs := time.Since(start).Seconds()
	fmt.Printf("BENCH handshake_us=%d mbytes_per_s=%.1f\n", hs.Microseconds(), float64(*size)/secs/1e6)
}

func main() {
	flag.Parse()
	switch *mode {
	case "server":
		ln, err := quic.ListenAddr(*listen, serverTLS(), quicConfig())
		check(err)
		fmt.Printf("LISTEN %s\n", ln.Addr())
		os.Stdout.Sync()
		serve(ln)
	case "client":
		client()
	case "bench":
		bench()
	default:
		check(errors.New("unknown mode " + *mode))
	}
}
