CREATE TABLE widened (id serial PRIMARY KEY, name text);
CREATE TABLE narrowed (id bigserial PRIMARY KEY, name text);
INSERT INTO widened (name) VALUES ('a'), ('b');
INSERT INTO narrowed (name) VALUES ('a');
