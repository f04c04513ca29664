package main

import (
	"bufio"
	"context"
	"net/http"
	"net/http/httptest"
	"strings"
	"testing"
	"time"
)

func TestReloadStreamsHelloWithCORS(t *testing.T) {
	srv := httptest.NewServer(newReloader(make(chan struct{})))
	defer srv.Close()

	ctx, cancel := context.WithTimeout(context.Background(), 5*time.Second)
	defer cancel()
	req, _ := http.NewRequestWithContext(ctx, http.MethodGet, srv.URL+"/_reload", nil)
	resp, err := http.DefaultClient.Do(req)
	if err != nil {
		t.Fatal(err)
	}
	defer resp.Body.Close()

	if got := resp.Header.Get("Content-Type"); got != "text/event-stream" {
		t.Fatalf("content type %q", got)
	}
	if got := resp.Header.Get("Access-Control-Allow-Origin"); got != "*" {
		t.Fatalf("allow origin %q", got)
	}
	lines := bufio.NewScanner(resp.Body)
	var seen []string
	for lines.Scan() && lines.Text() != "" {
		seen = append(seen, lines.Text())
	}
	if !strings.Contains(strings.Join(seen, "\n"), "event: hello") {
		t.Fatalf("no hello event in %q", seen)
	}
}

func TestIndexRendersAndUnknownPathIs404(t *testing.T) {
	p, err := loadPages(assets)
	if err != nil {
		t.Fatal(err)
	}
	for path, want := range map[string]int{"/": http.StatusOK, "/missing": http.StatusNotFound} {
		rec := httptest.NewRecorder()
		p.index().ServeHTTP(rec, httptest.NewRequest(http.MethodGet, path, nil))
		if rec.Code != want {
			t.Errorf("%s: status %d, want %d", path, rec.Code, want)
		}
	}
}
