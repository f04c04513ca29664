package main

import (
	"fmt"
	"net/http"
	"strconv"
	"time"
)

// reloader serves /_reload: a Server-Sent Events stream that stays open while the server
// runs. A preview that sees the stream drop knows the server restarted and reloads once it
// answers again. Any origin may read it, since the preview runs on another origin.
type reloader struct {
	bootID    string
	heartbeat time.Duration
	done      <-chan struct{} // closed when the server shuts down
}

func newReloader(done <-chan struct{}) *reloader {
	return &reloader{
		bootID:    strconv.FormatInt(time.Now().UnixNano(), 36),
		heartbeat: 15 * time.Second,
		done:      done,
	}
}

func (rl *reloader) ServeHTTP(w http.ResponseWriter, r *http.Request) {
	h := w.Header()
	h.Set("Access-Control-Allow-Origin", "*")
	if r.Method == http.MethodOptions {
		h.Set("Access-Control-Allow-Methods", "GET, OPTIONS")
		h.Set("Access-Control-Allow-Headers", "Cache-Control, Last-Event-ID")
		w.WriteHeader(http.StatusNoContent)
		return
	}
	flusher, ok := w.(http.Flusher)
	if !ok {
		http.Error(w, "streaming unsupported", http.StatusInternalServerError)
		return
	}
	h.Set("Content-Type", "text/event-stream")
	h.Set("Cache-Control", "no-cache")
	h.Set("Connection", "keep-alive")
	h.Set("X-Accel-Buffering", "no")

	fmt.Fprintf(w, "retry: 500\nevent: hello\ndata: %s\n\n", rl.bootID)
	flusher.Flush()

	ticker := time.NewTicker(rl.heartbeat)
	defer ticker.Stop()
	for {
		select {
		case <-r.Context().Done():
			return
		case <-rl.done:
			return
		case <-ticker.C:
			if _, err := fmt.Fprint(w, ": ping\n\n"); err != nil {
				return
			}
			flusher.Flush()
		}
	}
}
