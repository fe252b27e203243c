CREATE TABLE boxes (id integer PRIMARY KEY, w integer CONSTRAINT boxes_rule CHECK (w > 0), h integer CONSTRAINT boxes_h_positive CHECK (h > 0));
ALTER TABLE boxes ADD CONSTRAINT boxes_w_check CHECK (w < h);
CREATE INDEX boxes_by_size ON boxes (w, h);
